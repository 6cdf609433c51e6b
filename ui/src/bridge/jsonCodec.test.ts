import { describe, expect, it } from 'vitest';
import { parseJson, stringifyJson } from './jsonCodec';

describe('exact integers', () => {
  it.each([
    ['9007199254740993', 9007199254740993n],
    ['-9223372036854775808', -9223372036854775808n],
    ['18446744073709551615', 18446744073709551615n],
    ['9007199254740992', 9007199254740992n],
    ['-9007199254740992', -9007199254740992n],
  ])('%s becomes a BigInt and is written back with all digits', (text, big) => {
    const value = parseJson(text);
    expect(value).toBe(big);
    expect(stringifyJson(value)).toBe(text);
  });

  it('survive a round trip inside answers', () => {
    const text =
      '{"columns":["id","n"],"rows":[[9007199254740993,1],[-9223372036854775808,2],[18446744073709551615,3]],"has_more":false}';
    const value = parseJson(text) as { rows: unknown[][] };
    expect(value.rows[0][0]).toBe(9007199254740993n);
    expect(value.rows[1][0]).toBe(-9223372036854775808n);
    expect(value.rows[2][0]).toBe(18446744073709551615n);
    expect(stringifyJson(value)).toBe(text);
  });

  it('are found beside long digit runs in texts and short numbers', () => {
    const value = parseJson('{"rows":[["12345678901234567890",1.25,-3],[9007199254740993,"x",0]]}') as { rows: unknown[][] };
    expect(value.rows).toStrictEqual([
      ['12345678901234567890', 1.25, -3],
      [9007199254740993n, 'x', 0],
    ]);
  });

  it('are shown with all their digits', () => {
    expect(String(parseJson('9007199254740993'))).toBe('9007199254740993');
  });
});

describe('ordinary values stay what JSON.parse gives', () => {
  it.each([
    '0',
    '-0',
    '42',
    '-17',
    '9007199254740991',
    '-9007199254740991',
    '123456789012345',
    '1.5',
    '-2.25e-3',
    '1E+2',
    '12345678901234567890.5',
    '1e400',
    'true',
    'false',
    'null',
    '"plain"',
    '"esc \\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00"',
    '"ünïcødé 😀"',
    '[]',
    '{}',
    ' [1, {"a": [true, null, "x"]}, 2.5 ] ',
    '{"b":1,"a":2,"__proto__":3}',
  ])('%s', (text) => {
    const ours = parseJson(text);
    const platform = JSON.parse(text);
    expect(ours).toStrictEqual(platform);
    if (typeof platform === 'number') expect(typeof ours).toBe('number');
  });

  it('keeps a "__proto__" member as an own member', () => {
    const value = parseJson('{"__proto__":{"x":1}}') as Record<string, unknown>;
    expect(Object.keys(value)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
  });
});

describe('malformed text is refused', () => {
  it.each(['', '{', '[1,]', '{"a" 1}', '01', '1.', '-', '"abc', '"a\nb"', 'tru', '1 2', '"\\x"', '{"a":1,}'])(
    '%j',
    (text) => {
      expect(() => parseJson(text)).toThrow(SyntaxError);
    },
  );
});

describe('stringifyJson', () => {
  it.each([
    [{ id: 7, cmd: 'run_query', args: { limit: 100, offset: 0 } }, '{"id":7,"cmd":"run_query","args":{"limit":100,"offset":0}}'],
    [{ a: undefined, b: null, c: [undefined, 1] }, '{"b":null,"c":[null,1]}'],
    [[Number.NaN, Number.POSITIVE_INFINITY, 1e21], '[null,null,1e+21]'],
    ['quote " and \\ and \n', '"quote \\" and \\\\ and \\n"'],
    [{ big: 123456789012345678901234567890n }, '{"big":123456789012345678901234567890}'],
  ])('writes %#', (value, text) => {
    expect(stringifyJson(value)).toBe(text);
  });

  it('matches JSON.stringify on ordinary values', () => {
    const value = { s: 'x', n: -1.25, t: true, list: [1, 'a', null, { z: 0 }], nested: { d: new Date(0) } };
    expect(stringifyJson(value)).toBe(JSON.stringify(value));
  });
});
