// Local date and time pieces for file names and list times.

const two = (n: number) => String(n).padStart(2, '0');

/** YYYYMMDD_HHMMSS in local time. */
export function stampYmdHms(d: Date = new Date()): string {
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}_${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

/** HH:MM in local time. */
export function hourMinute(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}
