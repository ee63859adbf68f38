// A field for a device id or code: monospaced, upper-cased as typed, no autocorrection; Enter submits.
interface CodeInputProps {
  value: string;
  onChange(value: string): void;
  onEnter(): void;
  placeholder: string;
  className: string;
  testId: string;
}

export function CodeInput({ value, onChange, onEnter, placeholder, className, testId }: CodeInputProps) {
  return (
    <input
      className={`${className} font-mono tracking-wider`}
      data-testid={testId}
      placeholder={placeholder}
      autoCapitalize="characters"
      autoCorrect="off"
      spellCheck={false}
      value={value}
      onChange={(e) => onChange(e.target.value.toUpperCase())}
      onKeyDown={(e) => e.key === 'Enter' && onEnter()}
    />
  );
}
