// Rooms with a saved chat history (kept by the session's chat), and the line each shows.
import type { ChatMessage } from '../../features/chat/chatHistory';

export { clearChatHistory as clearRoomHistory, listRecentChats, type RecentChat } from '../../features/chat/chatHistory';

/** "我" or "对方", ": " and the first 40 characters. */
export function lastLineText(line: ChatMessage | undefined): string {
  if (!line) return '（无消息）';
  const chars = [...line.text];
  const text = chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : line.text;
  return `${line.from === 'me' ? '我' : '对方'}: ${text}`;
}
