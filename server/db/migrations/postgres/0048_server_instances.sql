-- Each running Server process registers itself here at start. The calls it runs (endpoint_traces
-- in state 'pending') and the gateway sessions connected to it (agent_gateway_sessions in state
-- 'connected') carry its id, so that a process that starts reconciles only the rows of processes
-- that no longer run, never those of another process serving the same database. A process holds
-- a session advisory lock on its row's lock_key for as long as it runs: a free lock is a process
-- gone, however it ended. Rows that name no process were written before this column existed.
CREATE TABLE server_instances (
  id UUID PRIMARY KEY,
  lock_key INTEGER GENERATED ALWAYS AS IDENTITY UNIQUE,
  started_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  last_seen_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

ALTER TABLE endpoint_traces ADD COLUMN server_instance_id UUID;

ALTER TABLE agent_gateway_sessions ADD COLUMN server_instance_id UUID;
