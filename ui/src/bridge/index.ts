export * from './commands';
export * from './types';
export { parseJson, stringifyJson } from './jsonCodec';
