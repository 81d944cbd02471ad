local t = {} t.a = t t.b = t t.c = {t, t}
local v = VarTable(t) v:Set('self', v) v:Set('again', v)
local l = VarList({t, v}) l:Add(l) l:Add(v)
local a = AnyVar.new() a.value = v a.value = a
return v.values, l.values, VarTable(v.values), VarList(l.values)
