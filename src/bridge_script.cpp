#include "bridge_script.hpp"

namespace vh {

std::string_view bridge_script() {
    static constexpr std::string_view script = R"js((function(){
if(window.top!==window||Object.prototype.hasOwnProperty.call(window,"__deskBridge"))return;
var send=window.fetch.bind(window),write=JSON.stringify,read=JSON.parse,
code=encodeURIComponent,Fail=Promise.reject.bind(Promise);
function invoke(name,args){
try{
return send("desk://localhost/"+code(String(name)),{method:"POST",
body:write(args===undefined||args===null?{}:args),
headers:{"Content-Type":"text/plain"},cache:"no-store"}).then(function(r){
return r.text().then(function(t){if(!r.ok)throw t;return t===""?null:read(t);});});
}catch(e){return Fail(e);}
}
Object.defineProperty(window,"__deskBridge",{value:Object.freeze({invoke:invoke}),
writable:false,enumerable:false,configurable:false});
})();)js";
    return script;
}

} // namespace vh
