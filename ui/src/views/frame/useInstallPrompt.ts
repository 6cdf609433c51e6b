// The install prompt: shown once the core says the program runs from a temporary place and the
// user has not dismissed it before.
import { useEffect, useState } from 'react';
import { checkInstallationStatus } from '../../bridge';
import { INSTALL_PROMPT_DISMISSED_KEY } from '../../components/InstallPrompt';

function readDismissed(): string | null {
  try {
    return localStorage.getItem(INSTALL_PROMPT_DISMISSED_KEY);
  } catch {
    return null;
  }
}

export function useInstallPrompt() {
  const [show, setShow] = useState(false);
  useEffect(() => {
    checkInstallationStatus()
      .then((status) => {
        if (status.needs_install && !readDismissed()) setShow(true);
      })
      .catch((e) => console.debug('Installation check skipped:', e));
  }, []);
  const dismiss = () => {
    try {
      localStorage.setItem(INSTALL_PROMPT_DISMISSED_KEY, 'true');
    } catch {
      // Storage unavailable: the prompt closes for this page only.
    }
    setShow(false);
  };
  return { show, dismiss };
}
