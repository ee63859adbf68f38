// The page's import direction, and the rules of hooks. Run from web/: `npx eslint .`
//
//   shared/    imports only shared/ (storage, i18n, api client, ui primitives, platform, stores)
//   session/   the link, the screen and its controls: shared/; media/ and input/ for the picture box,
//              the opening tune and the controls panel; never features/
//   features   media/, input/, features/<name>/: shared/, session/, features/shared/; never each other
//   app/       the composition root (routes, the feature list): anything; nothing imports app/
//
// The link's state (session/linkState.ts) is written by the link alone: media/, input/ and features/
// read it through the context's `link` view and change it through the link's commands.
// Native and plugin commands are called through their typed wrappers (shared/platform/): no file
// outside that folder spells a command name into an invoke call.
import boundaries from 'eslint-plugin-boundaries';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const HAND_SPELLED = 'arguments.0.type=/^(Literal|TemplateLiteral)$/';
const handSpelledInvoke = (callee) => ({
  selector: `CallExpression[${callee}=/^invoke(OrNull)?$/][${HAND_SPELLED}]`,
  message: 'Call the command through its typed wrapper in shared/platform/ instead of spelling its name here.',
});

const policy = (from, ...to) => ({ from: { element: { type: from } }, allow: { to: { element: { types: to } } } });

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['**/*.ts', '**/*.tsx'],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    plugins: { boundaries, 'react-hooks': reactHooks, '@typescript-eslint': tseslint.plugin },
    settings: {
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
      'boundaries/elements': [
        { type: 'shared', pattern: 'shared/**', partialMatch: false },
        { type: 'session', pattern: 'session/**', partialMatch: false },
        { type: 'media', pattern: 'media/**', partialMatch: false },
        { type: 'input', pattern: 'input/**', partialMatch: false },
        { type: 'features-shared', pattern: 'features/shared/**', partialMatch: false },
        { type: 'feature', pattern: 'features/*/**', partialMatch: false, capture: ['name'] },
        { type: 'app', pattern: 'app/**', partialMatch: false },
      ],
    },
    rules: {
      'boundaries/dependencies': [
        'error',
        {
          default: 'disallow',
          policies: [
            policy('shared', 'shared'),
            policy('session', 'shared', 'session', 'media', 'input'),
            policy('media', 'shared', 'session', 'media'),
            policy('input', 'shared', 'session', 'input'),
            policy('features-shared', 'shared', 'session', 'features-shared'),
            policy('feature', 'shared', 'session', 'features-shared'),
            // A feature's own files; the clipboard feature saves screenshots through the screenshot module.
            {
              from: { element: { type: 'feature', captured: { name: '{{ to.element.captured.name }}' } } },
              allow: { to: { element: { type: 'feature' } } },
            },
            {
              from: { element: { type: 'feature', captured: { name: 'clipboard' } } },
              allow: { to: { element: { type: 'feature', captured: { name: 'screenshot' } } } },
            },
            policy('app', 'shared', 'session', 'media', 'input', 'features-shared', 'feature', 'app'),
          ],
        },
      ],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
  {
    files: ['media/**/*.{ts,tsx}', 'input/**/*.{ts,tsx}', 'features/**/*.{ts,tsx}'],
    ignores: ['**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/session/linkState'],
              message: "The link's state is the link's: read `useSession().link`, ask through its commands.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ['**/*.ts', '**/*.tsx'],
    ignores: ['shared/platform/**'],
    rules: {
      'no-restricted-syntax': ['error', handSpelledInvoke('callee.name'), handSpelledInvoke('callee.property.name')],
    },
  },
];
