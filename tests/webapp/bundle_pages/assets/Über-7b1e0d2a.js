const t="Über";export{t};
