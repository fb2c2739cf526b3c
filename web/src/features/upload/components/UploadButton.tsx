import { Upload } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useApp } from '@/lib/appStore';
import { useUploads } from '../hooks/useUploads';

// The picker behind the top bar's upload button; other screens open it through the app store.
export function UploadButton() {
  const input = useRef<HTMLInputElement>(null);
  const add = useUploads((s) => s.add);
  useEffect(() => {
    useApp.setState({ pickFiles: () => input.current?.click() });
    return () => useApp.setState({ pickFiles: null });
  }, []);
  return (
    <>
      <button type="button" className="btn btn-primary btn-upload" aria-label="Upload" onClick={() => input.current?.click()}>
        <Upload size={18} aria-hidden />
        <span className="hide-sm">Upload</span>
      </button>
      <input
        ref={input}
        type="file"
        multiple
        accept="video/*,.mkv,.m2ts,.mts,.ts,.flv,.wmv,.avi,.ogv,.3gp,.srt,.vtt,.ass,.ssa"
        hidden
        aria-label="Choose videos to upload"
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = '';
          void add(files);
        }}
      />
    </>
  );
}
