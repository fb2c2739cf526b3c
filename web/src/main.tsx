import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { preloadScreen } from './app/preload';
// The start screens (connecting, locked, pairing) show before any screen module loads.
import './styles/start.css';
import './styles/tokens.css';
import './styles/app.css';

preloadScreen(window.location);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
