// The query panel's run: one current token, its connection, the exact statement sent and its
// offset. An answer is taken only while its token is current; a new connection or the panel
// going away abandons the run, so a late answer never lands in a host that moved on.
import { useCallback, useEffect, useRef, useState, type SetStateAction } from 'react';
import { cancelQuery, runQuery, type QueryResult } from '../../bridge';
import { errorText } from '../../lib/errors';
import { IDLE_RUN, isCurrentRun, nextPage, runReducer, withAnswer, type HeldResult, type RunAction, type RunState } from '../../lib/queryRun';
import { uuidV4 } from '../../lib/uuid';

export const PAGE_SIZE = 100;

export interface QueryRunOptions {
  connectionId: string | null;
  setQueryResult: (value: SetStateAction<QueryResult | null>) => void;
  setError: (text: string | null) => void;
}

export interface QueryRun {
  isRunning: boolean;
  /** Runs `statement` at `offset` under a fresh token (nothing without a connection or for blank text). */
  run: (statement: string, offset: number) => void;
  /** The next page of the statement that produced `held`, when it is on the current connection. */
  loadMore: (held: QueryResult | null) => void;
  /** Asks the core to cancel the current run. */
  cancel: () => void;
}

export function useQueryRun({ connectionId, setQueryResult, setError }: QueryRunOptions): QueryRun {
  const stateRef = useRef<RunState>(IDLE_RUN);
  const [isRunning, setIsRunning] = useState(false);

  const dispatch = useCallback((action: RunAction) => {
    stateRef.current = runReducer(stateRef.current, action);
    setIsRunning(stateRef.current.token !== null);
  }, []);

  // Changing the connection or leaving the panel drops whatever still runs.
  useEffect(() => () => dispatch({ type: 'abandon' }), [connectionId, dispatch]);

  const run = useCallback(
    (statement: string, offset: number) => {
      if (!connectionId || statement.trim() === '') return;
      const token = uuidV4();
      dispatch({ type: 'start', token, connectionId, statement, offset });
      const started = stateRef.current;
      setError(null);
      runQuery(connectionId, statement, token, PAGE_SIZE, offset)
        .then((answer) => {
          if (!isCurrentRun(stateRef.current, token)) return;
          setQueryResult((held) => withAnswer(held as HeldResult | null, started, answer));
        })
        .catch((e) => {
          if (!isCurrentRun(stateRef.current, token)) return;
          setError('Query error: ' + errorText(e));
        })
        .finally(() => dispatch({ type: 'settle', token }));
    },
    [connectionId, dispatch, setError, setQueryResult],
  );

  const loadMore = useCallback(
    (held: QueryResult | null) => {
      const page = nextPage(held as HeldResult | null, connectionId);
      if (page) run(page.statement, page.nextOffset);
    },
    [connectionId, run],
  );

  const cancel = useCallback(() => {
    const { token, connectionId: id } = stateRef.current;
    if (!token || !id) return;
    cancelQuery(id, token).catch((e) => console.error('Cancel error:', e));
  }, []);

  return { isRunning, run, loadMore, cancel };
}
