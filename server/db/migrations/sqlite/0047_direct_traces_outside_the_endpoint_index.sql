-- Only a gateway-relayed trace names an endpoint; a trace of an App's own call holds none, and
-- the endpoint index kept one entry for each of those too, written on every such call and never
-- read: the endpoint list and the removal of an endpoint's traces look up one endpoint, which is
-- never NULL. The index now holds the traces that name an endpoint and nothing else.
DROP INDEX endpoint_traces_endpoint_created_idx;

CREATE INDEX endpoint_traces_endpoint_created_idx
  ON endpoint_traces (endpoint_id, created_at DESC) WHERE endpoint_id IS NOT NULL;
