# values, text, lock, format settings
