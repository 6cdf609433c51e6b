import { describe, expect, it } from 'vitest';
import { parseConnectionUrl, type ImportedConnection } from './connectionUrl';

describe('parseConnectionUrl accepts', () => {
  it.each<[string, string, ImportedConnection]>([
    [
      'mariadb with port 3307 and a name',
      'mariadb://app:s3cret@db.example.org:3307/shop?name=Shop%20DB',
      { db_type: 'mysql', name: 'Shop DB', host: 'db.example.org', port: 3307, database: 'shop', user: 'app', password: 's3cret' },
    ],
    [
      'postgres without a path: database "postgres"',
      'postgres://u:p@h:6000',
      { db_type: 'postgres', host: 'h', port: 6000, database: 'postgres', user: 'u', password: 'p' },
    ],
    [
      'postgresql with a bare slash: database "postgres"',
      'postgresql://u:p@h/',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'postgres', user: 'u', password: 'p' },
    ],
    [
      'no port: 5432',
      'postgresql://u:p@h/app',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'app', user: 'u', password: 'p' },
    ],
    [
      'mysql without port or path: 3306 and "mysql"',
      'mysql://root@localhost',
      { db_type: 'mysql', host: 'localhost', port: 3306, database: 'mysql', user: 'root', password: '' },
    ],
    [
      'sslmode prefer gives require',
      'postgresql://u:p@h/app?sslmode=prefer',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'app', user: 'u', password: 'p', ssl_mode: 'require' },
    ],
    [
      'sslmode allow gives disable',
      'postgresql://u:p@h/app?sslmode=allow',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'app', user: 'u', password: 'p', ssl_mode: 'disable' },
    ],
    [
      'ssl is read when sslmode is empty',
      'postgresql://u:p@h/app?sslmode=&ssl=verify-full',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'app', user: 'u', password: 'p', ssl_mode: 'require' },
    ],
    [
      'an unknown value leaves the choice',
      'postgresql://u:p@h/app?sslmode=Require',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'app', user: 'u', password: 'p' },
    ],
    [
      'a hosted provider turns on require',
      'postgresql://u:p@ep-cool-1.eu-central-1.aws.neon.tech/neondb',
      { db_type: 'postgres', host: 'ep-cool-1.eu-central-1.aws.neon.tech', port: 5432, database: 'neondb', user: 'u', password: 'p', ssl_mode: 'require' },
    ],
    [
      'an explicit disable wins over a hosted provider',
      'postgresql://u:p@db.abc.supabase.co/postgres?sslmode=disable',
      { db_type: 'postgres', host: 'db.abc.supabase.co', port: 5432, database: 'postgres', user: 'u', password: 'p', ssl_mode: 'disable' },
    ],
    [
      'user and password are percent-decoded, the database is not',
      'POSTGRESQL://us%40er:p%3Aw%2Fd@h/my%20db',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'my%20db', user: 'us@er', password: 'p:w/d' },
    ],
    [
      'an empty name parameter gives no name',
      'MySQL://u:p@h/d?name=',
      { db_type: 'mysql', host: 'h', port: 3306, database: 'd', user: 'u', password: 'p' },
    ],
    [
      'surrounding spaces are trimmed',
      '   postgres://u:p@h/d   ',
      { db_type: 'postgres', host: 'h', port: 5432, database: 'd', user: 'u', password: 'p' },
    ],
    [
      'sqlite with three slashes keeps the absolute path',
      'sqlite:///home/me/data/app.db',
      { db_type: 'sqlite', host: '', port: 0, database: '/home/me/data/app.db', user: '', password: '', ssl_mode: 'disable' },
    ],
    [
      'sqlite with four slashes names the same file',
      'sqlite:////home/me/my%20app.db',
      { db_type: 'sqlite', host: '', port: 0, database: '/home/me/my app.db', user: '', password: '', ssl_mode: 'disable' },
    ],
  ])('%s', (_, url, expected) => {
    expect(parseConnectionUrl(url)).toEqual(expected);
  });
});

describe('parseConnectionUrl rejects', () => {
  it.each<[string, string]>([
    ['an unknown scheme', 'oracle://u:p@h/d'],
    ['a scheme without slashes', 'postgres:u@h/d'],
    ['plain text', 'hello'],
    ['empty text', '   '],
    ['a bad percent sequence in the user name', 'postgresql://u%zz:p@h/d'],
    ['a bad percent sequence in the password', 'mysql://u:p%E0%A4@h/d'],
    ['a port above 65535', 'postgresql://u:p@h:65536/d'],
    ['a port that is not a number', 'postgresql://u:p@h:abc/d'],
    ['sqlite with the file in the host position', 'sqlite://app.db'],
    ['sqlite without a path', 'sqlite:///'],
    ['sqlite with an undecodable path', 'sqlite:///tmp/%zz.db'],
  ])('%s', (_, url) => {
    expect(parseConnectionUrl(url)).toBeNull();
  });
});
