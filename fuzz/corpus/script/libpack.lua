return pcall(string.pack, 'c2000000000', ''), pcall(string.format, '%100d', 1)
