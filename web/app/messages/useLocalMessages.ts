// Local messages in React state, read afresh on every change event and when the window regains focus.
import { useEffect, useState } from 'react';
import { countUnreadLocalMessages, listLocalMessages, MESSAGES_CHANGED_EVENT, type LocalMessage } from '../../shared/messages/localMessages';

function useReread<T>(read: () => T): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    const again = () => setValue(read());
    again();
    window.addEventListener(MESSAGES_CHANGED_EVENT, again);
    window.addEventListener('focus', again);
    return () => {
      window.removeEventListener(MESSAGES_CHANGED_EVENT, again);
      window.removeEventListener('focus', again);
    };
  }, [read]);
  return value;
}

export const useUnreadLocalMessages = (): number => useReread(countUnreadLocalMessages);
export const useLocalMessages = (): LocalMessage[] => useReread(listLocalMessages);
