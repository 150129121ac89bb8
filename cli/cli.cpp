namespace wexo::cli {}
