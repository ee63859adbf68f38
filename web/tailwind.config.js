/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './{app,session,media,input,features,shared}/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        brand: { 600: '#2563eb', 700: '#1d4ed8' },
        info: '#2563eb',
        danger: '#dc2626',
        success: '#16a34a',
        warn: '#ca8a04',
        ink: { primary: '#f1f5f9', secondary: '#94a3b8', muted: '#64748b' },
        surface: { DEFAULT: '#0b1220', raised: '#111827', border: '#1f2937' },
      },
      fontSize: {
        'ui-xs': ['11px', '16px'],
        'ui-sm': ['12px', '18px'],
        'ui-md': ['14px', '20px'],
        'ui-lg': ['16px', '24px'],
        'ui-xl': ['20px', '28px'],
      },
      boxShadow: { sheet: '0 -8px 32px rgba(0,0,0,.45)' },
    },
  },
  plugins: [],
};
