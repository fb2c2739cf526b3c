// The library's filters as a saved search stores them.
export { fromParams, toParams } from './api/filters';
export { preloadLibrary } from './preload';
