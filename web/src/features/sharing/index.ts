export { SharingTab } from './SharingTab';
