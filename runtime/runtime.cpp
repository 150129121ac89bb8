namespace wexo::runtime {}
