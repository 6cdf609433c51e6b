// The activity log while the logs view is shown: fetched at once, then every 2000 ms.
import { useEffect, useState } from 'react';
import { clearLogs, getLogs } from '../../bridge';

export const LOG_POLL_INTERVAL_MS = 2000;

export function useLogPolling(active: boolean) {
  const [logs, setLogs] = useState<string[]>([]);
  useEffect(() => {
    if (!active) return;
    const poll = () => {
      getLogs()
        .then((entries) => setLogs(entries))
        .catch((e) => console.error('Failed to load logs:', e));
    };
    poll();
    const timer = setInterval(poll, LOG_POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [active]);

  const clear = async () => {
    try {
      await clearLogs();
      setLogs([]);
    } catch (e) {
      console.debug('Clearing logs failed:', e);
    }
  };
  return { logs, clear };
}
