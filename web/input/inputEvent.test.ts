import { describe, expect, it } from 'vitest';
import {
  type InputEvent,
  inputEventKind,
  keyDown,
  keyUp,
  mouseDown,
  mouseMove,
  mouseMoveRel,
  mouseUp,
  serializeInputEvent,
  textInput,
  wheel,
} from './inputEvent';

describe('InputEvent JSON', () => {
  it.each<[string, InputEvent, string]>([
    ['move', mouseMove(960, 540), '{"MouseMove":{"x":960,"y":540}}'],
    ['move rounds to integers', mouseMove(10.5, 3.49), '{"MouseMove":{"x":11,"y":3}}'],
    ['relative move', mouseMoveRel(-14, 0), '{"MouseMoveRel":{"dx":-14,"dy":0}}'],
    ['down', mouseDown('Left'), '{"MouseDown":{"button":"Left"}}'],
    ['up', mouseUp('Middle'), '{"MouseUp":{"button":"Middle"}}'],
    ['wheel up', wheel(0, -120), '{"Wheel":{"dx":0,"dy":-120}}'],
    ['wheel scaled', wheel(0, 120 * 1.12), '{"Wheel":{"dx":0,"dy":134}}'],
    ['key down', keyDown('KeyV'), '{"KeyDownCode":{"code":"KeyV"}}'],
    ['key up', keyUp('ControlLeft'), '{"KeyUpCode":{"code":"ControlLeft"}}'],
    ['text', textInput('你好'), '{"TextInput":{"text":"你好"}}'],
    ['text with quotes and a line break', textInput('a"b\\c\n'), '{"TextInput":{"text":"a\\"b\\\\c\\n"}}'],
    ['emoji stays unescaped', textInput('😀'), '{"TextInput":{"text":"😀"}}'],
  ])('%s', (_, e, json) => {
    expect(serializeInputEvent(e)).toBe(json);
    expect(JSON.parse(json)).toEqual(e);
  });

  it('writes the fixed key order whatever order the object was built in', () => {
    const e = { MouseMove: { y: 2, x: 1 } } as InputEvent;
    expect(serializeInputEvent(e)).toBe('{"MouseMove":{"x":1,"y":2}}');
  });

  it('never writes null for a number', () => {
    expect(serializeInputEvent({ Wheel: { dx: NaN, dy: Infinity } })).toBe('{"Wheel":{"dx":0,"dy":0}}');
    expect(serializeInputEvent(mouseMove(-0, -0.2))).toBe('{"MouseMove":{"x":0,"y":0}}');
  });

  it('names the kind by the single key', () => {
    expect(inputEventKind(keyDown('Enter'))).toBe('KeyDownCode');
    expect(inputEventKind(textInput('x'))).toBe('TextInput');
  });
});
