namespace wexo::gateway {}
