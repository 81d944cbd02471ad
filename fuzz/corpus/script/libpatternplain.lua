for _ in string.gmatch(('('):rep(5000), '%b()') do end return string.find(('a'):rep(99999), ('a'):rep(5000) .. 'b', 1, true)
