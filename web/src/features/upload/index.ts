// Uploads: their bar entries and the running uploads the lock waits on.
export { DropZone } from './components/DropZone';
export { UploadButton } from './components/UploadButton';
export { UploadPanel } from './components/UploadPanel';
export { useUploads } from './hooks/useUploads';
