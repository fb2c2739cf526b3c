// Tab titles end with the app's name.
export const appTitle = (page?: string) => (page ? `${page} · zv` : 'zv');
