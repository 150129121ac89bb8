-- Each running Server process registers itself here at start. The calls it runs (endpoint_traces
-- in state 'pending') and the gateway sessions connected to it (agent_gateway_sessions in state
-- 'connected') carry its id, so that a process that starts reconciles only the rows of processes
-- that no longer run. One process serves a SQLite file: every row but the starting process's own
-- is of a process gone. Rows that name no process were written before this column existed.
CREATE TABLE server_instances (
  id BLOB PRIMARY KEY NOT NULL,
  started_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  last_seen_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

ALTER TABLE endpoint_traces ADD COLUMN server_instance_id BLOB;

ALTER TABLE agent_gateway_sessions ADD COLUMN server_instance_id BLOB;
