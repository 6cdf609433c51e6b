// A callback whose identity never changes yet always calls the latest `fn`: memoised children
// keep their props while the parent re-renders. The latest `fn` is taken after each commit,
// never during render.
import { useCallback, useLayoutEffect, useRef } from 'react';

export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const ref = useRef(fn);
  useLayoutEffect(() => {
    ref.current = fn;
  });
  return useCallback((...args: A) => ref.current(...args), []);
}
