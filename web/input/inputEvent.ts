// The input event of one INPT frame: a JSON object with one key, the event's name, over its fields.
// The agent and the controlled mode read this text, so it is written here by hand in a fixed key order.

export type MouseButton = 'Left' | 'Right' | 'Middle';

export type InputEvent =
  | { MouseMove: { x: number; y: number } }
  | { MouseMoveRel: { dx: number; dy: number } }
  | { MouseDown: { button: MouseButton } }
  | { MouseUp: { button: MouseButton } }
  | { Wheel: { dx: number; dy: number } }
  | { KeyDownCode: { code: string } }
  | { KeyUpCode: { code: string } }
  | { TextInput: { text: string } };

export type InputEventKind =
  | 'MouseMove'
  | 'MouseMoveRel'
  | 'MouseDown'
  | 'MouseUp'
  | 'Wheel'
  | 'KeyDownCode'
  | 'KeyUpCode'
  | 'TextInput';

/** A finite integer: NaN and the infinities become 0, so the text never carries null. */
function int(n: number): number {
  if (!Number.isFinite(n)) return 0;
  const r = Math.round(n);
  return r === 0 ? 0 : r;
}

export const mouseMove = (x: number, y: number): InputEvent => ({ MouseMove: { x: int(x), y: int(y) } });
export const mouseMoveRel = (dx: number, dy: number): InputEvent => ({ MouseMoveRel: { dx: int(dx), dy: int(dy) } });
export const mouseDown = (button: MouseButton): InputEvent => ({ MouseDown: { button } });
export const mouseUp = (button: MouseButton): InputEvent => ({ MouseUp: { button } });
export const wheel = (dx: number, dy: number): InputEvent => ({ Wheel: { dx: int(dx), dy: int(dy) } });
export const keyDown = (code: string): InputEvent => ({ KeyDownCode: { code } });
export const keyUp = (code: string): InputEvent => ({ KeyUpCode: { code } });
export const textInput = (text: string): InputEvent => ({ TextInput: { text } });

export function inputEventKind(e: InputEvent): InputEventKind {
  return Object.keys(e)[0] as InputEventKind;
}

const str = (s: string): string => JSON.stringify(String(s));

/** The event's JSON text, compact, keys in the order of the format. */
export function serializeInputEvent(e: InputEvent): string {
  if ('MouseMove' in e) return `{"MouseMove":{"x":${int(e.MouseMove.x)},"y":${int(e.MouseMove.y)}}}`;
  if ('MouseMoveRel' in e) return `{"MouseMoveRel":{"dx":${int(e.MouseMoveRel.dx)},"dy":${int(e.MouseMoveRel.dy)}}}`;
  if ('MouseDown' in e) return `{"MouseDown":{"button":${str(e.MouseDown.button)}}}`;
  if ('MouseUp' in e) return `{"MouseUp":{"button":${str(e.MouseUp.button)}}}`;
  if ('Wheel' in e) return `{"Wheel":{"dx":${int(e.Wheel.dx)},"dy":${int(e.Wheel.dy)}}}`;
  if ('KeyDownCode' in e) return `{"KeyDownCode":{"code":${str(e.KeyDownCode.code)}}}`;
  if ('KeyUpCode' in e) return `{"KeyUpCode":{"code":${str(e.KeyUpCode.code)}}}`;
  if ('TextInput' in e) return `{"TextInput":{"text":${str(e.TextInput.text)}}}`;
  throw new Error('unknown input event');
}
