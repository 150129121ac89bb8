-- A span's observation type is checked with three comparisons instead of an IN list: SQLite
-- builds a temporary table of the list's values for every insert that checks it, and every call
-- inserts a span. The constraint accepts exactly what it did, so only its text in the schema
-- changes; the rows and the table are as they were. The connection reads its schema again, and
-- the table made and dropped after that moves the schema's version on, so that every connection
-- already open reads it again too.
PRAGMA writable_schema = ON;

UPDATE sqlite_schema
  SET sql = replace(sql,
    'CHECK (observation_type IN (''span'', ''generation'', ''event''))',
    'CHECK (observation_type = ''span'' OR observation_type = ''generation''' ||
      ' OR observation_type = ''event'')')
  WHERE type = 'table' AND name = 'trace_spans';

PRAGMA writable_schema = RESET;

CREATE TABLE wexo_schema_reread (x INTEGER);
DROP TABLE wexo_schema_reread;
