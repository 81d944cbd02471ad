local a = ('x'):rep(1 << 20) local b = a:sub(2) .. 'x' local z = ('\0'):rep(1 << 20) local y = z:sub(2) .. '\0'
while true do local _ = a == b or a < b or z <= y end
