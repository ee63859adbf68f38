// A list a page loads when shown and again on request; an answer that a newer load or the page's
// unmount overtook is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useLoadedList<T>(load: () => Promise<T[]>, failText: (e: unknown) => string) {
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const run = useRef(0);
  const loadRef = useRef(load);
  const failRef = useRef(failText);
  loadRef.current = load;
  failRef.current = failText;

  const reload = useCallback(async () => {
    const mine = ++run.current;
    setLoading(true);
    setError('');
    try {
      const list = await loadRef.current();
      if (mine === run.current) setItems(Array.isArray(list) ? list : []);
    } catch (e) {
      if (mine !== run.current) return;
      setItems([]);
      setError(failRef.current(e));
    } finally {
      if (mine === run.current) setLoading(false);
    }
  }, []);
  useEffect(() => {
    void reload();
    return () => {
      run.current++;
    };
  }, [reload]);

  return { items, setItems, loading, error, reload };
}
