local t = {} for i = 1, 20000 do t[i] = {} end for i = 1, 1e6 do collectgarbage() end
