Callbacks = {update = function() while true do end end}
