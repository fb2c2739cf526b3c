import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import { renderIcons } from './scripts/icons';

const backend = process.env.ZV_BACKEND ?? 'http://127.0.0.1:8420';

// The PNG icons are drawn from favicon.svg at build time, so the artwork lives in one file.
function icons(): Plugin {
  const svgPath = fileURLToPath(new URL('./public/favicon.svg', import.meta.url));
  return {
    name: 'zv-icons',
    apply: 'build',
    generateBundle() {
      for (const [fileName, source] of renderIcons(readFileSync(svgPath, 'utf8'))) {
        this.emitFile({ type: 'asset', fileName, source });
      }
    },
  };
}

// Vendor code in two stable chunks: the framework and the shared user-interface parts.
function chunkFor(id: string): string | undefined {
  if (!id.includes('node_modules')) {
    return id.includes('/src/components/ui/') ? 'ui' : undefined;
  }
  if (/node_modules\/(react|react-dom|scheduler|react-router|react-router-dom|@remix-run)\//.test(id)) {
    return 'react';
  }
  if (/node_modules\/(lucide-react)\//.test(id)) return 'ui';
  return undefined;
}

export default defineConfig({
  plugins: [react(), icons()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    rollupOptions: { output: { manualChunks: chunkFor } },
  },
  server: {
    host: '127.0.0.1',
    port: 5173,
    proxy: {
      '/api': { target: backend, changeOrigin: false },
      '/media': { target: backend, changeOrigin: false },
    },
  },
});
