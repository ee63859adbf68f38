import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App } from './App';
import { Diagnostics, isDiagnosticsRequested } from './Diagnostics';
import { I18nProvider } from '../shared/i18n/I18nProvider';
import { installSafeArea } from '../shared/lib/safeArea';
import { adoptLegacyLocalMessages } from '../shared/messages/localMessages';
import { adoptLegacyAccountStores } from './account/accountStores';

installSafeArea();
adoptLegacyLocalMessages();
void adoptLegacyAccountStores();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    {isDiagnosticsRequested(window.location.search) ? (
      <Diagnostics />
    ) : (
      <I18nProvider>
        <App />
      </I18nProvider>
    )}
  </StrictMode>,
);
