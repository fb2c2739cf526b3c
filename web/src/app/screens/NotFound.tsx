import { Compass } from 'lucide-react';
import { useEffect } from 'react';
import { Link } from 'react-router-dom';
import { appTitle } from '@/lib/title';

export default function NotFound() {
  useEffect(() => {
    document.title = appTitle('Not found');
  }, []);
  return (
    <div className="empty">
      <Compass size={40} aria-hidden />
      <h1>Not found</h1>
      <p>There is nothing at this address.</p>
      <Link to="/" className="btn btn-primary">
        Go to the library
      </Link>
    </div>
  );
}
