import { createRoot } from 'react-dom/client';
import { startTransport } from './bridge/transport';
import './index.css';
import { ThemeProvider } from './theme/ThemeProvider';
import { ToastProvider } from './toast/ToastProvider';
import { AppFrame } from './views/AppFrame';

// The event entry point must exist before the first call reaches the shell.
startTransport();

createRoot(document.getElementById('root')!).render(
  <ThemeProvider>
    <ToastProvider>
      <AppFrame />
    </ToastProvider>
  </ThemeProvider>,
);
