return string.rep('', 1 << 40), pcall(string.rep, 'x', 1e8)
