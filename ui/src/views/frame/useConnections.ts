// The frame's connection state: saved connections, the active one with its server version and
// schema tree, the busy flags and the connection progress. A schema answer is stored only while
// its connection is still the active one, and every tree carries the connection it belongs to.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  closeConnection,
  deleteConnection,
  getSchema,
  listConnections,
  listenEvent,
  openConnection,
  saveConnection,
  type ConnectionInfo,
  type ConnectionPayload,
  type ConnectionProgress,
  type SchemaTree,
} from '../../bridge';
import { errorText } from '../../lib/errors';

const PROGRESS_CLEAR_DELAY_MS = 1500;

export interface ConnectionsOptions {
  setError: (text: string | null) => void;
  /** After a successful disconnect: the frame drops what belonged to the connection. */
  onDisconnected: () => void;
}

export function useConnections({ setError, onDisconnected }: ConnectionsOptions) {
  const [connections, setConnections] = useState<ConnectionInfo[]>([]);
  const [activeConnectionId, setActiveConnectionIdState] = useState<string | null>(null);
  const [serverVersion, setServerVersion] = useState<string | null>(null);
  const [loadedSchema, setLoadedSchema] = useState<{ connectionId: string; tree: SchemaTree } | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [isLoadingSchema, setIsLoadingSchema] = useState(false);
  const [connectionProgress, setConnectionProgress] = useState<ConnectionProgress | null>(null);
  // Why the saved connections could not be listed (e.g. a locked keyring), until a listing works.
  const [listError, setListError] = useState<string | null>(null);

  // The active id as the asynchronous flows see it after their awaits; written only with the state.
  const activeIdRef = useRef<string | null>(null);
  const setActiveConnectionId = useCallback((id: string | null) => {
    activeIdRef.current = id;
    setActiveConnectionIdState(id);
  }, []);

  const loadConnections = useCallback(async () => {
    try {
      setConnections(await listConnections());
      setListError(null);
    } catch (e) {
      setListError(errorText(e));
      setError('Failed to load connections: ' + errorText(e));
    }
  }, [setError]);

  // The connection and schema events, for as long as the frame is shown.
  useEffect(() => {
    let disposed = false;
    const unsubscribers: (() => void)[] = [];
    const keep = (unsubscribe: () => void) => {
      if (disposed) unsubscribe();
      else unsubscribers.push(unsubscribe);
    };
    (async () => {
      try {
        keep(
          await listenEvent('connection-progress', (payload) => {
            setConnectionProgress(payload);
            if (payload.phase === 'complete' || payload.phase === 'error') {
              setTimeout(() => setConnectionProgress(null), PROGRESS_CLEAR_DELAY_MS);
            }
          }),
        );
        keep(
          await listenEvent('schema-progress', (payload) => {
            if (payload.phase === 'loading') setIsLoadingSchema(true);
            else if (payload.phase === 'complete') setIsLoadingSchema(false);
          }),
        );
      } catch (e) {
        console.error('Failed to setup event listeners:', e);
      }
    })();
    listConnections()
      .then((list) => {
        if (!disposed) setConnections(list);
      })
      .catch((e) => {
        if (disposed) return;
        setListError(errorText(e));
        setError('Failed to load connections: ' + errorText(e));
      });
    return () => {
      disposed = true;
      for (const unsubscribe of unsubscribers) unsubscribe();
    };
  }, [setError]);

  /** Loads the tree of `id`; kept (and the busy flag cleared) only while `id` is still active. */
  const loadSchema = async (id: string, onFailure: (e: unknown) => void) => {
    setIsLoadingSchema(true);
    try {
      const tree = await getSchema(id);
      if (activeIdRef.current === id) setLoadedSchema({ connectionId: id, tree });
    } catch (e) {
      if (activeIdRef.current === id) onFailure(e);
    }
    if (activeIdRef.current === id) setIsLoadingSchema(false);
  };

  const handleConnect = async (id: string) => {
    setIsLoading(true);
    setError(null);
    setConnectionProgress(null);
    let answer;
    try {
      answer = await openConnection(id);
    } catch (e) {
      setError('Connection error: ' + errorText(e));
      setIsLoading(false);
      return;
    }
    if (!answer.ok) {
      setError(answer.error || 'Connection failed');
      setIsLoading(false);
      return;
    }
    setActiveConnectionId(id);
    setServerVersion(answer.server_version || null);
    setIsLoading(false);
    await loadConnections();
    if (activeIdRef.current !== id) return;
    await loadSchema(id, (e) => console.error('Schema load error:', e));
  };

  const handleDisconnect = async () => {
    const id = activeConnectionId;
    if (!id) return;
    setIsLoading(true);
    try {
      await closeConnection(id);
      setActiveConnectionId(null);
      setServerVersion(null);
      setLoadedSchema(null);
      onDisconnected();
      await loadConnections();
    } catch (e) {
      setError('Disconnect error: ' + errorText(e));
    } finally {
      setIsLoading(false);
    }
  };

  /** Lists again on the user's request; the banner's old listing failure goes with it. */
  const retryListing = useCallback(async () => {
    setError(null);
    await loadConnections();
  }, [setError, loadConnections]);

  /** Saves the connection; null when the form may close, else the error for the form to show. */
  const handleSaveConnection = async (payload: ConnectionPayload): Promise<string | null> => {
    setIsLoading(true);
    setError(null);
    try {
      await saveConnection(payload);
      await loadConnections();
      return null;
    } catch (e) {
      return 'Save error: ' + errorText(e);
    } finally {
      setIsLoading(false);
    }
  };

  const handleDeleteConnection = async (id: string) => {
    setIsLoading(true);
    try {
      await deleteConnection(id);
      if (id === activeIdRef.current) {
        setActiveConnectionId(null);
        setServerVersion(null);
        setLoadedSchema(null);
      }
      await loadConnections();
    } catch (e) {
      setError('Delete error: ' + errorText(e));
    } finally {
      setIsLoading(false);
    }
  };

  const refreshSchema = async () => {
    const id = activeConnectionId;
    if (!id) return;
    await loadSchema(id, (e) => setError('Schema load error: ' + errorText(e)));
  };

  return {
    connections,
    listError,
    /** Lists the saved connections again (after the user unlocked the keyring, say). */
    reloadConnections: retryListing,
    activeConnectionId,
    serverVersion,
    /** The last tree loaded, for the sidebar, which shows it until the next one arrives. */
    shownSchema: loadedSchema?.tree ?? null,
    /** The tree of the active connection only. */
    activeSchema: loadedSchema !== null && loadedSchema.connectionId === activeConnectionId ? loadedSchema.tree : null,
    isLoading,
    isLoadingSchema,
    connectionProgress,
    handleConnect,
    handleDisconnect,
    handleSaveConnection,
    handleDeleteConnection,
    refreshSchema,
  };
}
