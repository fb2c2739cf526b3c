export { JobsIndicator } from './components/JobsIndicator';
