// Every native command the page calls, one typed function each.
export * from './audio';
export * from './controlled';
export * from './e2e';
export * from './files';
export * from './host';
export * from './terminal';
export * from '../frameCommands';
export { orNull, type Call } from './nativeCommand';
