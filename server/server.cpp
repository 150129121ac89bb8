namespace wexo::server {}
