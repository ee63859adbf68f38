// The phone's own services: the bridge's greeting, clipboard text, screenshots, the secure store
// and Wake-on-LAN.
import { nativeCommand, type Call } from './nativeCommand';

export interface WolSendArgs {
  mac: string;
  broadcastAddr: string | null;
  port: number | null;
}

const greetCommand = nativeCommand<{ name: string }, string>('greet');
const clipboardWrite = nativeCommand<{ text: string }, null>('clipboard_write_text');
const clipboardRead = nativeCommand<Record<string, never>, string | null>('clipboard_read_text');
const saveScreenshot = nativeCommand<{ filename: string; base64Png: string }, string>('screenshot_save');
const storeGet = nativeCommand<{ key: string }, string | null>('secure_store_get');
const storeSet = nativeCommand<{ key: string; value: string }, null>('secure_store_set');
const storeDelete = nativeCommand<{ key: string }, null>('secure_store_delete');
const wol = nativeCommand<{ args: WolSendArgs }, null>('wol_send');

export const greet = (name: string, call?: Call): Promise<string> => greetCommand({ name }, call);

export const nativeClipboardWrite = (text: string, call?: Call): Promise<null> => clipboardWrite({ text }, call);

export const nativeClipboardRead = (call?: Call): Promise<string | null> => clipboardRead({}, call);

/** Saves a PNG (base64, or a data URL of one) in the screenshot folder: its full path. */
export const screenshotSave = (filename: string, base64Png: string, call?: Call): Promise<string> =>
  saveScreenshot({ filename, base64Png }, call);

export const secureStoreGet = (key: string, call?: Call): Promise<string | null> => storeGet({ key }, call);

export const secureStoreSet = (key: string, value: string, call?: Call): Promise<null> => storeSet({ key, value }, call);

export const secureStoreDelete = (key: string, call?: Call): Promise<null> => storeDelete({ key }, call);

/** Sends the magic packet for the MAC address. */
export const wolSend = (args: WolSendArgs, call?: Call): Promise<null> => wol({ args }, call);
