import js from '@eslint/js';
import jsxA11y from 'eslint-plugin-jsx-a11y';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Imports run one way: app -> features -> components and lib. A feature shows others only its
// index.ts; the app may load a screen's module lazily (import(), which this rule does not see).
const intoFeatureFiles = {
  regex: '^@/features/[^/]+/',
  message: "Import another feature through its index ('@/features/<name>'), not its files.",
};
const intoApp = { regex: '^(@|(\\.\\./)*\\.\\.)/app(/|$)', message: 'Only the app imports the app.' };
const intoFeatures = {
  regex: '^(@|(\\.\\./)*\\.\\.)/features(/|$)',
  message: 'Shared code does not import features; move what both need into lib or components.',
};

// Three climbs leave a feature even from its deepest files (components/panels/X.tsx): code
// outside it is reached as '@/lib/…', '@/components/…' or another feature's index.
const outOfFeature = {
  regex: '^(\\.\\./){3,}',
  message: "Reach code outside this feature by '@/…', other features through their index.",
};

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  { files: ['src/**/*.tsx'], ...jsxA11y.flatConfigs.recommended },
  {
    files: ['src/app/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoFeatureFiles] }] },
  },
  {
    files: ['src/features/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoApp, intoFeatureFiles, outOfFeature] }] },
  },
  {
    files: ['src/lib/**', 'src/components/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoApp, intoFeatures] }] },
  },
);
