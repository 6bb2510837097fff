// The types of mav-stereogram's ES module (index.js).

/** Grey depth samples, or red, green, blue and alpha bytes (an ImageData). */
export interface Pixels {
  data: Uint8Array | Uint16Array | Uint8ClampedArray;
  width: number;
  height: number;
}

/** The bytes of a file in any format the program reads. */
export type FileBytes = Blob | ArrayBuffer | Uint8Array;

export interface Options {
  algorithm?: number;
  adaptive?: number;
  colours?: boolean | number;
  density?: number;
  fill?: boolean | number;
  field?: number;
  index?: boolean | number;
  negative?: boolean | number;
  origin?: number;
  seed?: number;
  strips?: number;
  width?: number;
  patternShift?: number;
  depthShift?: number;
  smooth?: number;
  pattern?: FileBytes | Pixels;
  background?: FileBytes;
  format?: "gif" | "png" | "tga" | null;
  signal?: AbortSignal;
  onProgress?: (row: number, rows: number) => boolean | void;
}

export interface Stereogram {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
  file: Uint8Array | null;
}

export function makeStereogram(depth: FileBytes | Pixels, options?: Options): Promise<Stereogram>;
export function version(): Promise<string>;
export function instantiate(module?: Record<string, unknown>): Promise<any>;

export class MavError extends Error {
  text: string;
  status: "options" | "input" | "file" | "memory" | "cancelled" | "usage" | "error";
}
export class OptionError extends MavError {}
export class OutOfMemoryError extends MavError {}
export class Cancelled extends MavError {}
