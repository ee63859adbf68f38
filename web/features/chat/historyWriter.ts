// A session's chat lines go to the room's stored history in batches: a peer that floods the chat
// costs one write (and one measure of the stored rooms) per batch, not one per line.
import { appendChatHistory, CHAT_HISTORY_MAX, chatHistoryOwner, type ChatMessage } from './chatHistory';

export const HISTORY_WRITE_DELAY_MS = 500;

export class ChatHistoryWriter {
  private pending: ChatMessage[] = [];
  /** The account signed in when the pending lines came: they are filed under it. */
  private account: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly room: string,
    private readonly delayMs = HISTORY_WRITE_DELAY_MS,
  ) {}

  add(message: ChatMessage): void {
    const account = chatHistoryOwner();
    if (this.account !== null && account !== this.account) this.flush();
    this.account = account;
    this.pending.push(message);
    // the history keeps no more than its newest lines anyway
    if (this.pending.length > CHAT_HISTORY_MAX) this.pending.splice(0, this.pending.length - CHAT_HISTORY_MAX);
    this.timer ??= setTimeout(() => this.flush(), this.delayMs);
  }

  /**
   * Writes what is pending when the page is hidden or goes (a window closed, an app put away and
   * ended): no unmount comes then. Answers the function that stops watching.
   */
  watchPage(win: Window = window): () => void {
    const doc = win.document;
    const onHide = () => this.flush();
    const onVisibility = () => {
      if (doc.visibilityState === 'hidden') this.flush();
    };
    win.addEventListener('pagehide', onHide);
    doc.addEventListener('visibilitychange', onVisibility);
    return () => {
      win.removeEventListener('pagehide', onHide);
      doc.removeEventListener('visibilitychange', onVisibility);
    };
  }

  /** Writes what is pending now (the screen goes away). */
  flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!this.pending.length || this.account === null) return;
    const lines = this.pending;
    this.pending = [];
    appendChatHistory(this.room, lines, this.account);
  }
}
