import { CloudOff, RefreshCw, ServerCrash, Compass } from 'lucide-react';
import { Link } from 'react-router-dom';
import { useApp } from '@/lib/appStore';

// Full-screen notices: the server is gone, the client is out of date, not found, server error.
export function Notices() {
  const notice = useApp((s) => s.notice);
  const showNotice = useApp((s) => s.showNotice);
  if (!notice) return null;
  const reload = (
    <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
      <RefreshCw size={16} aria-hidden /> Reload
    </button>
  );
  let body;
  switch (notice.kind) {
    case 'unreachable':
      body = (
        <>
          <CloudOff size={40} aria-hidden />
          <h1>Can't reach zv</h1>
          <p>The server is not answering. This page reloads by itself once it is back.</p>
          {reload}
        </>
      );
      break;
    case 'stale':
      body = (
        <>
          <RefreshCw size={40} aria-hidden />
          <h1>zv has been updated</h1>
          <p>A newer version of this page is on the server. Reload to use it.</p>
          {reload}
        </>
      );
      break;
    case 'notfound':
      body = (
        <>
          <Compass size={40} aria-hidden />
          <h1>Not found</h1>
          <p>What you asked for is not there any more.</p>
          <Link to="/" className="btn btn-primary" onClick={() => showNotice(null)}>
            Go to the library
          </Link>
        </>
      );
      break;
    case 'server':
      body = (
        <>
          <ServerCrash size={40} aria-hidden />
          <h1>Something went wrong on the server</h1>
          <p className="notice-quote">{notice.message}</p>
          <div className="row-gap">
            <button type="button" className="btn btn-ghost" onClick={() => showNotice(null)}>
              Dismiss
            </button>
            {reload}
          </div>
        </>
      );
      break;
  }
  return (
    <div className="notice" role="alertdialog" aria-modal="true" aria-label="Notice">
      <div className="notice-card">{body}</div>
    </div>
  );
}
