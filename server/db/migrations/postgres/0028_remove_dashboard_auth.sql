-- The dashboard's own sign-in left the Server. CASCADE also drops any foreign key that another
-- table still holds on these tables; no other table is dropped.
DROP TABLE IF EXISTS oidc_flows, auth_accounts, memberships, web_sessions, password_credentials,
  auth_settings, users CASCADE;
