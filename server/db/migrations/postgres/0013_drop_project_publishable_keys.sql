ALTER TABLE projects DROP COLUMN publishable_key_prefix;

ALTER TABLE projects DROP COLUMN publishable_key_hash;
