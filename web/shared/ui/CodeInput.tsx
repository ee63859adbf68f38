// A field for a device id or code: monospaced, upper-cased as typed, no autocorrection; Enter submits.
interface CodeInputProps {
  value: string;
  onChange(value: string): void;
  /** What the field keeps of what was typed or pasted; capitals unless given. */
  shape?(value: string): string;
  onEnter(): void;
  placeholder: string;
  className: string;
  testId: string;
}

const capitals = (v: string) => v.toUpperCase();

export function CodeInput({ value, onChange, shape = capitals, onEnter, placeholder, className, testId }: CodeInputProps) {
  return (
    <input
      className={`${className} font-mono tracking-wider`}
      data-testid={testId}
      placeholder={placeholder}
      autoCapitalize="characters"
      autoCorrect="off"
      spellCheck={false}
      value={value}
      onChange={(e) => onChange(shape(e.target.value))}
      onKeyDown={(e) => e.key === 'Enter' && onEnter()}
    />
  );
}
