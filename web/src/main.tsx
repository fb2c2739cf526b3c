import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { preloadScreen } from './app/preload';
import { startCheck } from './lib/session';
// The start screens (connecting, locked, pairing) show before any screen module loads.
import './styles/start.css';
import './styles/tokens.css';
import './styles/app.css';

// The start check (who we are, the bootstrap) and the first screen's code and data all leave
// now, together, rather than one after another from the first render.
void startCheck();
preloadScreen(window.location);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
