import { bridge, inApp } from '@/lib/bridge';

// Offers a text file to the person: the desktop app's own save panel, or a browser download.
export async function offerFile(name: string, content: string): Promise<boolean> {
  if (inApp()) {
    const r = await bridge.saveFile(name, content);
    if (r) return !!r.ok;
  }
  const url = URL.createObjectURL(new Blob([content], { type: 'application/octet-stream' }));
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.rel = 'noopener';
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  }
  return true;
}
