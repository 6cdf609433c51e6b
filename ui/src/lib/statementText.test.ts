import { describe, expect, test } from 'vitest';
import type { DbType } from '../bridge/types';
import { statementBody } from './statementText';

// Trailing semicolons go; comments stay, as the core sends them.
describe('statementBody', () => {
  test.each<[string, DbType, string]>([
    ['SELECT 1', 'postgres', 'SELECT 1'],
    ['SELECT 1;', 'postgres', 'SELECT 1'],
    ['SELECT 1;;', 'sqlite', 'SELECT 1'],
    ['SELECT 1 ; ; ', 'postgres', 'SELECT 1'],
    ['SELECT 1; -- note', 'postgres', 'SELECT 1 -- note'],
    ['SELECT 1 -- note', 'sqlite', 'SELECT 1 -- note'],
    ['SELECT 1;\n-- one\n-- two\n', 'mysql', 'SELECT 1\n-- one\n-- two'],
    ['SELECT 1; /* note */', 'sqlite', 'SELECT 1 /* note */'],
    ['SELECT 1 /* unterminated', 'postgres', 'SELECT 1 /* unterminated'],
    // PostgreSQL nests block comments.
    ['SELECT 1 /* a /* b */ c */;', 'postgres', 'SELECT 1 /* a /* b */ c */'],
    ['SELECT 1; # note', 'mysql', 'SELECT 1 # note'],
    // "#" is an operator on PostgreSQL, and MySQL's "--" needs a blank after it.
    ['SELECT 5 # 3', 'postgres', 'SELECT 5 # 3'],
    ['SELECT 5--3', 'mysql', 'SELECT 5--3'],
    ['SELECT 5 --\n', 'mysql', 'SELECT 5 --'],
    // MySQL runs the text of executable comments.
    ['SELECT 1 /*!LIMIT 5*/', 'mysql', 'SELECT 1 /*!LIMIT 5*/'],
    ['SELECT 1 /*M!LIMIT 5*/; -- x', 'mysql', 'SELECT 1 /*M!LIMIT 5*/ -- x'],
    ['SELECT 1 /*!LIMIT 5*/;', 'postgres', 'SELECT 1 /*!LIMIT 5*/'],
    // What looks like a comment or a semicolon inside quotes is statement text.
    ["SELECT ';--'", 'postgres', "SELECT ';--'"],
    ["SELECT 'it''s -- x'; -- y", 'sqlite', "SELECT 'it''s -- x' -- y"],
    ['SELECT "a;--" FROM t;', 'postgres', 'SELECT "a;--" FROM t'],
    ["SELECT 'a\\'; -- b'", 'mysql', "SELECT 'a\\'; -- b'"],
    ["SELECT E'a\\'; -- b'", 'postgres', "SELECT E'a\\'; -- b'"],
    ["SELECT 'a\\'; -- b'", 'postgres', "SELECT 'a\\' -- b'"],
    ['SELECT `a;--` FROM t; -- c', 'mysql', 'SELECT `a;--` FROM t -- c'],
    ['SELECT [a;--] FROM t; -- c', 'sqlite', 'SELECT [a;--] FROM t -- c'],
    ['SELECT $$;--$$; -- c', 'postgres', 'SELECT $$;--$$ -- c'],
    ['SELECT $q$ $$ ;-- $q$;', 'postgres', 'SELECT $q$ $$ ;-- $q$'],
    ['SELECT a$b$c FROM t; --', 'postgres', 'SELECT a$b$c FROM t --'],
    ['SELECT 1;\nSELECT 2; -- two', 'postgres', 'SELECT 1;\nSELECT 2 -- two'],
    ['-- only a comment', 'postgres', ''],
    ['/* and this is the end of the file */ ;', 'mysql', ''],
    ['', 'sqlite', ''],
  ])('%j on %s', (sql, engine, body) => {
    expect(statementBody(sql, engine)).toBe(body);
  });
});
