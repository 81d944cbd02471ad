-- The sample tessary's first script: a place to start. Scripts of a tessary run on the
-- server and its clients; edit this file while the server runs and it reloads.
return {}
