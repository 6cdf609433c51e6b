// The query panel's run: one current token, its connection, the exact statement sent and its
// offset. An answer is taken only while its token is current; a new connection or the panel
// going away abandons the run, so a late answer never lands in a host that moved on.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type SetStateAction } from 'react';
import { cancelQuery, runQuery } from '../../bridge';
import { errorText } from '../../lib/errors';
import {
  IDLE_RUN,
  isCurrentRun,
  runReducer,
  sameColumns,
  withAnswer,
  type HeldResult,
  type RunAction,
  type RunOrigin,
  type RunSource,
  type RunState,
} from '../../lib/queryRun';
import { uuidV4 } from '../../lib/uuid';

export const PAGE_SIZE = 100;

export interface QueryRunOptions {
  connectionId: string | null;
  setQueryResult: (value: SetStateAction<HeldResult | null>) => void;
  setError: (text: string | null) => void;
}

export interface QueryRun {
  isRunning: boolean;
  /**
   * Runs `statement` at `offset` under a fresh token (nothing without a connection or for blank
   * text); `origin` says whose rows it shows and which wrapper it is, for the held result.
   */
  run: (statement: string, offset: number, origin: RunOrigin) => void;
  /**
   * The page `page` of the held rows with `columns`; an answer with other columns starts the
   * statement over from offset 0 instead of being appended.
   */
  loadMore: (page: RunSource, columns: string[]) => void;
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

  const restart = useRef<(statement: string, offset: number, origin: RunOrigin) => void>(() => undefined);
  const run = useCallback(
    (statement: string, offset: number, origin: RunOrigin, heldColumns?: string[]) => {
      if (!connectionId || statement.trim() === '') return;
      const token = uuidV4();
      dispatch({ type: 'start', token, connectionId, statement, offset, table: origin.table, wrapper: origin.wrapper });
      const started = stateRef.current;
      setError(null);
      runQuery(connectionId, statement, token, PAGE_SIZE, offset)
        .then((answer) => {
          if (!isCurrentRun(stateRef.current, token)) return;
          if (heldColumns && !sameColumns(heldColumns, answer.columns)) {
            // The statement now answers with other columns: its rows start over.
            restart.current(statement, 0, origin);
            return;
          }
          setQueryResult((held) => withAnswer(held, started, answer));
        })
        .catch((e) => {
          if (!isCurrentRun(stateRef.current, token)) return;
          setError('Query error: ' + errorText(e));
        })
        .finally(() => dispatch({ type: 'settle', token }));
    },
    [connectionId, dispatch, setError, setQueryResult],
  );

  useLayoutEffect(() => {
    restart.current = run;
  }, [run]);

  const loadMore = useCallback(
    (page: RunSource, columns: string[]) => {
      if (page.connectionId === connectionId) run(page.statement, page.nextOffset, page, columns);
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
