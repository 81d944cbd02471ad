return pcall(string.find, ('a'):rep(16), ('a*'):rep(16) .. 'b'), pcall(string.gsub, ('a'):rep(9999), '.-.-b', '')
