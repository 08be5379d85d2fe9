import{t as e}from"./Über-7b1e0d2a.js";self.onmessage=a=>self.postMessage(e+" "+a.data);
